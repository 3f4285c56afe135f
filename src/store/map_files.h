#pragma once
// The two map files as files of the mirror: named by the local-name rules
// that name documents, placed under localpath when there is one, and their
// directories made as a document's are, a failure reported on the screen and
// in the local map.

#include <cstddef>

#include "report/reports.h"

// The length of the longer map file name below localpath, as the index name
// in force will make it.
std::size_t mapFileNameLength();

// Where openReportFiles writes the maps: "loc" and "map" before the index
// name, with makeDirectories to make their directories. Both names are
// claimed in the local-name table, the local map's first, whichever maps the
// settings ask for.
MapFiles mapFiles();
