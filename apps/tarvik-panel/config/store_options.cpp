/*
 * Picks a store kind from one table by its address, has that kind check the address and make the
 * store, and resolves a store's user name and password.
 */
#include "config/store_options.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "config/scheme.h"

namespace tarvik::panel {

// Written into backend_rows.cpp by this folder's CMakeLists.txt: one call per store built.
void AddStoreKinds(StoreTable& table);

namespace {

// The first line of a password file, without its line end.
std::string ReadPassword(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::invalid_argument("store.password_file " + file + ": cannot be read");
  std::string line;
  std::getline(in, line);
  // The stream is binary, so a CRLF line end leaves its "\r" after getline, which would otherwise
  // become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

StoreCredentials ResolveCredentials(const StoreSettings& settings) {
  StoreCredentials c;
  // Each value falls back on its own: a user from the settings can go with a password from the
  // environment.
  c.user = !settings.user.empty() ? settings.user : Env("TARVIK_STORE_USER");
  c.password = !settings.passwordFile.empty() ? ReadPassword(settings.passwordFile)
                                              : Env("TARVIK_STORE_PASSWORD");
  return c;
}

const StoreTable& Stores() {
  static const StoreTable kTable = [] {
    StoreTable t("store");
    AddStoreKinds(t);
    return t;
  }();
  return kTable;
}

void CheckStoreUrl(const std::string& url) { Stores().Find(url).check(url); }

StoreMaker MakeStore(const std::string& url, const StoreSettings& settings,
                     const std::string& panelName, const std::vector<StoreUnit>& units) {
  // Find needs a scheme to match, so an empty address is turned into "memory" first.
  const std::string chosen = url.empty() ? "memory" : url;
  const StoreKind& kind = Stores().Find(chosen);
  kind.check(chosen);
  return kind.make(chosen, settings, panelName, units);
}

}  // namespace tarvik::panel
