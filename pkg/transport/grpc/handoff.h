#pragma once
// grpc++ runs the reactions of a call on threads of its own and orders them with its own locks
// and atomics. ThreadSanitizer cannot see those (Debian builds gRPC without it), so a call
// object made on one of gRPC's threads and used in a reaction on the next looks unordered to
// it. Under ThreadSanitizer these two mark the order that grpc++ gives: GiveToGrpc before an
// operation of the call is handed to grpc++ (a read, a write, the finish), TakeFromGrpc at
// the start of each reaction. Elsewhere they are nothing.

#if defined(__SANITIZE_THREAD__)
#define RAVELIN_GRPC_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RAVELIN_GRPC_HANDOFF 1
#endif
#endif

#ifdef RAVELIN_GRPC_HANDOFF
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ravelin::transport::grpc {

// `call` is the address that both sides name: the reactor of the call.
inline void GiveToGrpc([[maybe_unused]] const void* call) {
#ifdef RAVELIN_GRPC_HANDOFF
  __tsan_release(const_cast<void*>(call));
#endif
}

inline void TakeFromGrpc([[maybe_unused]] const void* call) {
#ifdef RAVELIN_GRPC_HANDOFF
  __tsan_acquire(const_cast<void*>(call));
#endif
}

}  // namespace ravelin::transport::grpc
