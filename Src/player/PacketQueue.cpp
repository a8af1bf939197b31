/*
 * Implements the packet queue as a mutex-guarded deque with a condition variable. Put, PutFlush
 * and PutEmpty append an entry and wake one waiter, Get takes from the front and may block, and
 * Abort wakes every waiter and makes Put and Get refuse until Start. Count and Bytes are kept next
 * to the deque; each entry counts its packet size plus kNodeOverhead, and a flush marker counts
 * only the overhead.
 */
#include "player/PacketQueue.h"

void TPacketQueue::Start() {
  {
    std::lock_guard lock(FMutex);
    FAbort = false;
    FItems.clear();
    FCount = 0;
    FBytes = 0;
  }
  // Called after the lock is released, because PutFlush takes FMutex itself and std::mutex is not
  // recursive.
  PutFlush();
}

void TPacketQueue::Abort() {
  std::lock_guard lock(FMutex);
  FAbort = true;
  FCond.notify_all();
}

void TPacketQueue::Flush() {
  std::deque<TQueuedPacket> dropped;
  {
    std::lock_guard lock(FMutex);
    // Flush neither wakes waiters nor touches the abort flag.
    dropped.swap(FItems);
    FCount = 0;
    FBytes = 0;
  }
  // The packets are freed outside the lock.
}

bool TPacketQueue::Put(TPacketPtr packet) {
  if (!packet)
    return false;
  std::lock_guard lock(FMutex);
  if (FAbort)
    return false;
  FBytes += packet->size + kNodeOverhead;
  FItems.push_back({std::move(packet), false, 0});
  ++FCount;
  FCond.notify_one();
  return true;
}

bool TPacketQueue::PutFlush(uint64_t serial) {
  std::lock_guard lock(FMutex);
  if (FAbort)
    return false;
  FBytes += kNodeOverhead;
  FItems.push_back({nullptr, true, serial});
  ++FCount;
  FCond.notify_one();
  return true;
}

bool TPacketQueue::PutEmpty(int streamIndex) {
  TPacketPtr packet(ff.av_packet_alloc());
  if (!packet)
    return false;
  packet->stream_index = streamIndex;
  return Put(std::move(packet));
}

int TPacketQueue::Get(TQueuedPacket &entry, bool block) {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (FAbort)
      return -1;
    if (!FItems.empty()) {
      entry = std::move(FItems.front());
      FItems.pop_front();
      --FCount;
      // Mirrors Put's count: a flush marker has no packet, so only the overhead comes off.
      FBytes -= (entry.Packet ? entry.Packet->size : 0) + kNodeOverhead;
      return 1;
    }
    if (!block)
      return 0;
    // The loop checks the abort flag and the deque again after every wake, which covers spurious
    // wakeups and an Abort that arrives during the wait.
    FCond.wait(lock);
  }
}

int TPacketQueue::Count() const {
  std::lock_guard lock(FMutex);
  return FCount;
}

int TPacketQueue::Bytes() const {
  std::lock_guard lock(FMutex);
  return FBytes;
}

bool TPacketQueue::Aborted() const {
  std::lock_guard lock(FMutex);
  return FAbort;
}
