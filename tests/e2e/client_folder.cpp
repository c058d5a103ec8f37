#include "tests/e2e/client_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace brantholm::e2e {

ClientFolder::ClientFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brantholm-client-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  ::setenv("BRANTHOLM_CLIENT_FOLDER", path.c_str(), 1);
}

ClientFolder::~ClientFolder() {
  ::unsetenv("BRANTHOLM_CLIENT_FOLDER");
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace brantholm::e2e
