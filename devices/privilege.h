// The programs never hold privilege: reading drives is the probe's job
// (corva-probe), and a program with capabilities or set-user-ID would hand them
// to whatever image file, plugin or environment the user chooses.
#pragma once

namespace devices {

// Called first thing in each program's main. A process that holds privilege
// it was given (effective or permitted capabilities while its real user is not
// root, or set-user-ID / set-group-ID: real and effective or saved ids differ)
// says so once through the fault reporter and drops it all: groups and users
// set to the real ones, every capability cleared (effective, permitted,
// inheritable, ambient). Root running a program as itself keeps its rights.
// Returns false, having said why, when the privilege could not be dropped;
// the program should then stop.
bool DropStartupPrivilege();

}  // namespace devices
