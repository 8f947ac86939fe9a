#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/async/sync.hpp"

namespace velunda::async {

// Named channels that carry texts from any thread to the tasks that listen to them. Publishing never waits for a
// receiver, and all receivers share one copy of the text.
//
// A channel exists while it has receivers, none of which may outlive this object.
class Broadcast {
  struct Channel;

 public:
  using Message = std::shared_ptr<const std::string>;

  struct Delivery {
    Message message;         // null once the channel has been closed and read to its end
    std::size_t missed = 0;  // how many were lost before this one
  };

  // Gets what is published from its creation on, in order.
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Channel> channel);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // For one task at a time. Abandoning the wait loses nothing.
    Task<Delivery> receive();

   private:
    friend Broadcast;

    std::optional<Delivery> try_receive();

    std::shared_ptr<Channel> channel_;  // its mutex guards the next three
    std::list<Receiver*>::iterator place_;
    std::deque<Message> unread_;
    std::size_t missed_ = 0;
    Signal news_;
  };

  // A receiver that has `capacity` unread messages loses the oldest to the next.
  explicit Broadcast(std::size_t capacity) : capacity_(capacity) {}

  std::unique_ptr<Receiver> subscribe(const std::string& name);
  bool has_receivers(const std::string& name) const { return find(name) != nullptr; }
  void publish(const std::string& name, const Message& message);

  // Ends the channel for its present receivers. A later subscription begins a new one.
  void close(const std::string& name);

 private:
  std::shared_ptr<Channel> find(const std::string& name) const;
  std::shared_ptr<Channel> find_or_create(const std::string& name);
  std::shared_ptr<Channel> take(const std::string& name);
  void forget_if_unused(const std::string& name);

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // of the map alone, so that a crowded channel holds up no other
  std::unordered_map<std::string, std::weak_ptr<Channel>> channels_;
};

}  // namespace velunda::async
