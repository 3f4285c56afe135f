#pragma once
// The search path of configuration files: the system-wide files, those of the
// ETC and HOME directories, those of the current directory, then the files
// named on the command line, read in this order over the defaults.

// Establishes the defaults, reads the configuration files of the search path
// and of the command line, and returns the resulting `interactive`.
int readSettings(int argc, char** argv);
