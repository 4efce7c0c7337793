/*
 * Passes Close on to the wrapped writer and pushes whole buffers through a file descriptor.
 */
#include "log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv::log {

Result<void> LevelWriterAdapter::Close() {
  if (auto* c = dynamic_cast<Closer*>(Writer_.get())) return c->Close();
  return {};
}

Result<size_t> FileWriter::Write(std::string_view p) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("write fd {}: {}", fd_, std::strerror(errno)));
    }
    // A short write only advances the offset, so the next pass sends the remainder.
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace kiv::log
