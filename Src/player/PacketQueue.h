#pragma once
// The player's packet queue: one per stream kind, filled by the reading
// thread and emptied by the stream's decoder (video and subtitle threads,
// the audio callback). A flush marker travels in the queue after every seek
// and at stream start; the decoder that takes it flushes its buffers. An
// empty packet (no data) at end of input tells the video decoder to drain.
//
// Threads: every operation is safe from any thread. Get may block until a
// packet arrives or the queue is aborted.

#include "core/AVOwners.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// One queued entry: a packet, or the flush marker (Flush set, no packet)
// with the number of the seek it follows (0 at stream start).
struct TQueuedPacket {
  TPacketPtr Packet;
  bool Flush = false;
  uint64_t Serial = 0;
};

class TPacketQueue {
public:
  // Bytes counted per entry on top of the packet's size.
  static constexpr int kNodeOverhead = 72;

  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue &) = delete;
  TPacketQueue &operator=(const TPacketQueue &) = delete;

  // Clears the abort flag, empties the queue and puts the flush marker.
  void Start();
  // Wakes every waiter; Get answers -1 from now on (until Start).
  void Abort();
  // Frees every entry.
  void Flush();
  // Appends a packet (taken over). False when the queue is aborted.
  bool Put(TPacketPtr packet);
  bool PutFlush(uint64_t serial = 0);
  // Appends an empty packet of a stream (the drain request).
  bool PutEmpty(int streamIndex);
  // Takes the first entry: 1 when one was taken, 0 when the queue is empty
  // and block is false, -1 when aborted.
  int Get(TQueuedPacket &entry, bool block);

  int Count() const;
  int Bytes() const;
  bool Aborted() const;

private:
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TQueuedPacket> FItems;
  int FCount = 0;
  int FBytes = 0;
  bool FAbort = false;
};
