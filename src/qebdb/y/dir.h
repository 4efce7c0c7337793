// Directories: opening one for reading (for locks and syncs) and flushing
// its entries, so that a create, rename or delete in it is durable.
#ifndef KIV_QEBDB_Y_DIR_H_
#define KIV_QEBDB_Y_DIR_H_

#include <string>

#include "errors/error.h"
#include "qebdb/y/file.h"

namespace kiv::qebdb::y {

// Opens the directory `path` read-only. Errors read "open PATH: reason".
Result<File> openDir(const std::string& path);

// Opens, syncs and closes the directory. Errors are wrapped (Wrapf) with
// "While opening directory: %s.", "While syncing directory: %s." or
// "While closing directory: %s.".
Result<void> syncDir(const std::string& dir);

}  // namespace kiv::qebdb::y

#endif  // KIV_QEBDB_Y_DIR_H_
