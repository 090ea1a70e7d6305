#pragma once

#include <string>

// The interface names that the service gives its members' tunnels: "kt" and 13 hex digits of a
// keyed hash of the owner (a uid, on Windows a SID) and the name it asked for, with a key drawn
// for this run, so that one member's names neither meet nor tell another's.
class InterfaceNames {
  public:
    InterfaceNames();

    std::string for_caller(const std::string& owner, const std::string& requested) const;

  private:
    std::string key_;
};
