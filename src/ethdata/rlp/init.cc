#include "ethdata/rlp/rlp.h"
#include "ethdata/rlp/typecache.h"

namespace kiv::ethdata::rlp {

void Init() {
  // The registry and pools are made on first use; taking each once here
  // makes them before any caller runs, and fills the entries of the types
  // the decoders compare against.
  PutStream(GetStream());
  putEncBuffer(getEncBuffer());
  (void)info(TypeOf<RawValue>());
  (void)info(TypeOf<AnyList>());
}

}  // namespace kiv::ethdata::rlp
