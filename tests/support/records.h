#pragma once
// Records built field by field, for tests of what reads them. Only a record
// that no queue holds may be given URL fields this way.

#include <cstdint>
#include <string_view>

#include "url/url_record.h"

struct UrlRecordTestAccess {
    template <std::size_t N>
    static void set(UrlTextField<N>& field, std::string_view value)
    {
        field.edit(UrlFieldKey{}) = value;
    }
    static void set(UrlPortField& field, std::int32_t value) { field.edit(UrlFieldKey{}) = value; }
};

template <typename Field, typename Value>
void setUrlField(Field& field, const Value& value)
{
    UrlRecordTestAccess::set(field, value);
}
