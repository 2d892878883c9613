// Read first by every file of the ThreadSanitizer build (RAVELIN_SANITIZE=thread, see the top
// CMakeLists.txt). protobuf's map_field.h gives MapFieldBase two more members when it sees
// __SANITIZE_THREAD__, but Debian's libprotobuf is built without ThreadSanitizer: the library
// and our generated code would then disagree on where a map field's members lie, and the
// first map read or written crashes (a SEGV in RepeatedPtrFieldBase::Clear). Here the header
// is read once with the library's layout; only protobuf's own map race probe is lost, not
// the sanitizer's view of the accesses. libstdc++ reads the macro first, so that its own
// ThreadSanitizer annotations stay on.
#include <cstddef>

#pragma push_macro("__SANITIZE_THREAD__")
#undef __SANITIZE_THREAD__
#include <google/protobuf/map_field.h>
#pragma pop_macro("__SANITIZE_THREAD__")
