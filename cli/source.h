// Opening what the user names as SOURCE: an archive file (the first volume of
// a set) or an installer, whose archive follows its program image.
#pragma once

#include <memory>
#include <string>

#include "platform/classes.h"

namespace bv::cli {

struct Source {
  std::string path;
  // Open on the file, positioned at the archive's header.
  std::unique_ptr<TFileStream> stream;
  bool installer = false;  // the archive is carried by an installer
};

// Raises Exception with a message for the user when the source cannot be used.
Source OpenSource(const std::string& path);

// A path as the user's system writes it (stored names use backslashes).
std::string Display(const std::string& path);

}  // namespace bv::cli
