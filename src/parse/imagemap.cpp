#include "parse/imagemap.h"

bool anchorHasIsmap(const UrlRecord* /*document*/) { return false; }

int readMapFile(UrlRecord& record, std::FILE* copy)
{
    if (copy && record.BodyFile) platform::copyStream(record.BodyFile.get(), copy);
    return 0;
}
