/*
 * Makes a uniquely named directory, fills it on request and deletes it on destruction. Failures to
 * create, write or read throw, while those during cleanup are ignored.
 */
#include "tests/support/temp_dir.h"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavirel::testing {

TempDir::TempDir() {
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp("tavirel-test-XXXXXX", &error);
  if (!made) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("Could not make a temporary directory: " + message);
  }
  path_ = made;
  g_free(made);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have left the directory without write permission, which would stop the removal of
  // its entries.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& contents) const {
  const auto file = path_ / name;
  // Lets a name such as "a/b.txt" create the folder "a" first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  // A failed open also leaves the stream in error, so this one check covers opening, writing and
  // flushing.
  if (!out.flush()) throw std::runtime_error("Could not write " + file.string());
  return file;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Could not read " + file.string());
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace tavirel::testing
