// The checksum's update compiled for AVX2 (this file alone is built with
// -mavx2), for the processors that have it: about twice the speed of the SSE2
// code that every x86-64 processor runs. It includes nothing but xxHash, all
// of it internal to this file, so that no AVX2 code reaches the rest of the
// program through a shared inline function.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace didurivu {

void addToChecksumAvx2(XXH3_state_t* state, const void* bytes, size_t size) {
  XXH3_64bits_update(state, bytes, size);
}

}  // namespace didurivu
