/*
 * Lets the neighbouring sources hold OpenSSL objects in unique_ptrs and pass strings where OpenSSL
 * wants unsigned bytes and int lengths.
 */
#pragma once

#include <memory>
#include <string>
#include <string_view>

// For this folder's sources only: what calling OpenSSL takes.
namespace velunda::crypto::openssl {

template <auto release>
struct Release {
  void operator()(auto* object) const { release(object); }
};

// `release` is part of the type, and unique_ptr does not call it for null.
template <class T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

inline const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
inline unsigned char* writable(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
inline int length(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace velunda::crypto::openssl
