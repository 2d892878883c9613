#pragma once
// Where a server makes the request message of a call.

#include <google/protobuf/arena.h>

#include <array>

namespace ravelin::transport {

// An arena for one request message and everything in it. A cluster of a hundred thousand
// real servers is as many messages and strings, which an arena makes in large blocks and
// frees at once instead of one by one; a small request fits in the first block, which is
// part of this object.
class RequestArena {
 public:
  RequestArena() : arena_(Options(first_.data(), first_.size())) {}
  RequestArena(const RequestArena&) = delete;
  RequestArena& operator=(const RequestArena&) = delete;

  google::protobuf::Arena* get() { return &arena_; }

 private:
  static google::protobuf::ArenaOptions Options(char* first, size_t size) {
    google::protobuf::ArenaOptions o;
    o.initial_block = first;
    o.initial_block_size = size;
    // Blocks above malloc's mmap threshold go back to the system when the arena ends.
    o.start_block_size = 64 << 10;
    o.max_block_size = 1 << 20;
    return o;
  }

  alignas(16) std::array<char, 1024> first_;
  google::protobuf::Arena arena_;
};

}  // namespace ravelin::transport
