#include <cstring>

#include <dlfcn.h>
#include <netdb.h>

// Preloaded into a server, this makes "inside.test" a name of loopback, whatever the machine's resolver knows.
extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** found) {
  const auto next = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(name != nullptr && std::strcmp(name, "inside.test") == 0 ? "127.0.0.1" : name, service, hints, found);
}
