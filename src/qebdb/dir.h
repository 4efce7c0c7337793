// Directory handles: opening one, and flushing its entries to disk after
// files in it were created, renamed or removed.
#ifndef KIV_QEBDB_DIR_H_
#define KIV_QEBDB_DIR_H_

#include <string>

#include "errors/error.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb {

// Opens a directory for reading.
Result<y::File> openDir(const std::string& path);

// Opens, syncs and closes the directory.
Result<void> syncDir(const std::string& dir);

}  // namespace kiv::qebdb

#endif  // KIV_QEBDB_DIR_H_
