/*
 * Builds the codec manager of the linked-list database at start-up and stops the process if its
 * one codec cannot be registered, so later code need not handle that failure.
 */
#include "database/linkeddb/codec.h"

#include <string>

#include "database/codec/linear/linear.h"
#include "errors/panic.h"

namespace kiv::database::linkeddb {

std::shared_ptr<codec::Manager> Codec;

void Init() {
  auto m = codec::linear::NewManager(codec::linear::MaxInt);
  Codec = m;
  if (auto ok = m->RegisterCodec(CodecVersion, std::make_shared<codec::linear::LinearCodec>()); !ok) {
    Panic(std::string(ok.error().message()));
  }
}

}  // namespace kiv::database::linkeddb
