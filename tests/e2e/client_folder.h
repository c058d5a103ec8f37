#pragma once

#include <filesystem>

namespace brantholm::e2e {

// A fresh folder, named in BRANTHOLM_CLIENT_FOLDER for the clients started while it
// exists: where a documented client keeps its last id. Removed with its content.
struct ClientFolder {
  ClientFolder();
  ~ClientFolder();
  ClientFolder(const ClientFolder&) = delete;
  ClientFolder& operator=(const ClientFolder&) = delete;

  std::filesystem::path path;
};

}  // namespace brantholm::e2e
