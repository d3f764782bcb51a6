/*
 * Creates a uniquely named folder under /tmp and offers helpers that make folders and links inside
 * it by relative name.
 */
#pragma once
// A fresh folder for one test, canonical from the start, removed with everything in it afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "backend/pathset/path.h"
#include "util/temp_dir.h"

namespace norrow::testing {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = "/tmp/norrow-pathset-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        // mkdtemp has written the real name into pattern; canonicalizing it lets tests compare dir
        // / name directly with resolved paths.
        owner_ = TempDir(canonicalize(pattern).value_or(pattern));
    }

    const std::string& path() const { return owner_.path(); }
    std::string operator/(std::string_view name) const { return path_join(path(), name); }

    void make_dir(std::string_view name) const {
        ASSERT_EQ(::mkdir((*this / name).c_str(), 0700), 0) << name;
    }
    // The target is stored as given, so a relative one is read from the link's own folder.
    void make_link(std::string_view target, std::string_view name) const {
        ASSERT_EQ(::symlink(std::string(target).c_str(), (*this / name).c_str()), 0) << name;
    }

  private:
    TempDir owner_;
};

}  // namespace norrow::testing
