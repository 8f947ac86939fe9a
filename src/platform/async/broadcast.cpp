/*
 * Delivers published texts to the receivers of a named channel. The map holds weak references and
 * the receivers share ownership, so the end of the last receiver destroys the channel, whose
 * destructor removes its map entry. The map's mutex and a channel's mutex are not held together:
 * find(), find_or_create() and take() return an owning pointer, and the channel is locked
 * afterwards.
 */
#include "platform/async/broadcast.hpp"

namespace velunda::async {

struct Broadcast::Channel {
  ~Channel() { owner.forget_if_unused(name); }

  Broadcast& owner;
  std::string name;
  std::mutex mutex;
  std::list<Receiver*> receivers;
  bool closed = false;
};

Broadcast::Receiver::Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
  const std::scoped_lock lock(channel_->mutex);
  place_ = channel_->receivers.insert(channel_->receivers.end(), this);
}

Broadcast::Receiver::~Receiver() {
  // The lock ends with this body, before channel_ gives up its reference, so the last receiver
  // does not destroy a mutex that it holds.
  const std::scoped_lock lock(channel_->mutex);
  channel_->receivers.erase(place_);
}

std::optional<Broadcast::Delivery> Broadcast::Receiver::try_receive() {
  const std::scoped_lock lock(channel_->mutex);
  if (unread_.empty()) return channel_->closed ? std::optional(Delivery{}) : std::nullopt;
  Delivery oldest{std::move(unread_.front()), std::exchange(missed_, 0)};
  unread_.pop_front();
  return oldest;
}

Task<Broadcast::Delivery> Broadcast::Receiver::receive() {
  // One notification may stand for several messages, or for one already taken, so the queue is
  // checked before each wait.
  while (true) {
    if (auto delivery = try_receive()) co_return *std::move(delivery);
    co_await news_.wait();
  }
}

std::unique_ptr<Broadcast::Receiver> Broadcast::subscribe(const std::string& name) {
  return std::make_unique<Receiver>(find_or_create(name));
}

void Broadcast::publish(const std::string& name, const Message& message) {
  const auto channel = find(name);
  if (!channel) return;
  const std::scoped_lock lock(channel->mutex);
  for (auto* receiver : channel->receivers) {
    // With a capacity of 2, publishing a, b and c to an idle receiver drops a; it then gets b with
    // missed = 1 and c with 0.
    if (receiver->unread_.size() == capacity_) {
      receiver->unread_.pop_front();
      ++receiver->missed_;
    }
    receiver->unread_.push_back(message);
    receiver->news_.notify();
  }
}

void Broadcast::close(const std::string& name) {
  const auto channel = take(name);
  if (!channel) return;
  const std::scoped_lock lock(channel->mutex);
  channel->closed = true;
  for (auto* receiver : channel->receivers) receiver->news_.notify();
}

std::shared_ptr<Broadcast::Channel> Broadcast::find(const std::string& name) const {
  const std::scoped_lock lock(mutex_);
  const auto entry = channels_.find(name);
  return entry == channels_.end() ? nullptr : entry->second.lock();
}

std::shared_ptr<Broadcast::Channel> Broadcast::find_or_create(const std::string& name) {
  const std::scoped_lock lock(mutex_);
  auto& entry = channels_[name];
  auto channel = entry.lock();
  // An expired entry is that of a channel whose destructor has yet to remove it. It is replaced
  // here, and forget_if_unused() then leaves the new one alone.
  if (!channel) entry = channel = std::make_shared<Channel>(*this, name);
  return channel;
}

std::shared_ptr<Broadcast::Channel> Broadcast::take(const std::string& name) {
  const std::scoped_lock lock(mutex_);
  const auto entry = channels_.extract(name);
  return entry ? entry.mapped().lock() : nullptr;
}

// The name may belong to a newer channel by now.
void Broadcast::forget_if_unused(const std::string& name) {
  const std::scoped_lock lock(mutex_);
  if (const auto entry = channels_.find(name); entry != channels_.end() && entry->second.expired())
    channels_.erase(entry);
}

}  // namespace velunda::async
