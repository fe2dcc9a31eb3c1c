/*
 * Passes messages through a fixed ring that subscribers read at their own pace. head_ and each
 * pos_ are running counts, reduced modulo the ring size only to pick a slot, so their difference
 * is the number of unread messages. The bus mutex guards the ring, the counts and the armed
 * callbacks.
 */
#include "app/events.hpp"

#include <utility>

namespace korvel::app {

// At least one slot, since slots are picked modulo the ring size.
EventBus::EventBus(size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}

EventSender make_event_bus(size_t capacity) { return std::make_shared<EventBus>(capacity); }

void EventBus::send(std::string message) {
    std::unordered_map<uint64_t, std::function<void()>> wake;
    {
        std::lock_guard lock(mu_);
        if (closed_ || subscribers_ == 0) return;
        ring_[head_ % ring_.size()] = std::move(message);
        ++head_;
        // Taking the whole map makes each callback one-shot, and running them unlocked lets one
        // call back into the bus without deadlock.
        wake.swap(armed_);
    }
    for (auto& [id, fn] : wake) fn();
}

std::shared_ptr<EventSubscription> EventBus::subscribe() {
    std::lock_guard lock(mu_);
    ++subscribers_;
    return std::make_shared<EventSubscription>(shared_from_this(), next_id_++, head_);
}

void EventBus::close() {
    std::unordered_map<uint64_t, std::function<void()>> wake;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        wake.swap(armed_);
    }
    for (auto& [id, fn] : wake) fn();
}

size_t EventBus::subscriber_count() const {
    std::lock_guard lock(mu_);
    return subscribers_;
}

EventSubscription::EventSubscription(std::shared_ptr<EventBus> bus, uint64_t id, uint64_t pos)
    : bus_(std::move(bus)), id_(id), pos_(pos) {}

EventSubscription::~EventSubscription() {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(bus_->mu_);
    --bus_->subscribers_;
    auto it = bus_->armed_.find(id_);
    if (it != bus_->armed_.end()) {
        dropped = std::move(it->second);
        bus_->armed_.erase(it);
    }
}

EventRecv EventSubscription::read_locked() {
    EventRecv r;
    const uint64_t head = bus_->head_;
    const uint64_t cap = bus_->ring_.size();
    // With 64 slots, head 70 and pos_ 3, messages 3 to 5 are overwritten: missed is 3 and pos_
    // moves to 6.
    if (head - pos_ > cap) {
        r.status = RecvStatus::lagged;
        r.missed = head - cap - pos_;
        pos_ = head - cap;
    } else if (pos_ < head) {
        r.status = RecvStatus::message;
        r.message = bus_->ring_[pos_ % cap];
        ++pos_;
    } else {
        r.status = bus_->closed_ ? RecvStatus::closed : RecvStatus::empty;
    }
    return r;
}

EventRecv EventSubscription::try_recv() {
    std::lock_guard lock(bus_->mu_);
    return read_locked();
}

EventRecv EventSubscription::recv_or_arm(std::function<void()> wake) {
    std::function<void()> replaced;
    // Reading and arming under one lock leaves no gap where a message could arrive without a wake.
    std::lock_guard lock(bus_->mu_);
    EventRecv r = read_locked();
    if (r.status == RecvStatus::empty) {
        auto& slot = bus_->armed_[id_];
        replaced = std::move(slot);
        slot = std::move(wake);
    }
    return r;
}

}  // namespace korvel::app
