#pragma once

// The program's own icon: what its windows carry and what the desktop entry
// it installs names.
namespace ProgramIcon {

inline constexpr auto kResource = ":/desktop/icons/talvex.svg";

}
