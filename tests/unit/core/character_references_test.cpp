#include "core/character_references.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct DecodeCase {
    std::string_view value;
    std::string_view decoded;
};

}  // namespace

TEST(CharacterReferences, DecodesAttributeValuesAsBrowsersDo)
{
    const DecodeCase cases[] = {
        // The link that was requested with "&amp;" in it, and its numeric forms.
        {"q.html?page=2&amp;sort=asc", "q.html?page=2&sort=asc"},
        {"a&#38;b", "a&b"},
        {"a&#x26;b", "a&b"},
        {"a&#X26;b", "a&b"},
        {"&quot;&lt;&gt;&apos;", "\"<>'"},
        {"&AMP;&LT;&GT;&QUOT;", "&<>\""},
        // Numeric references to UTF-8, with or without ";", leading zeros read.
        {"&#233;", "\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0065", "A"},
        {"&#65x", "Ax"},
        // What no character can be is U+FFFD.
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#xDFFF;", "\xEF\xBF\xBD"},
        {"&#x110000;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999;", "\xEF\xBF\xBD"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        // 0x80 to 0x9F are windows-1252; its holes stay as they are.
        {"&#128;", "\xE2\x82\xAC"},
        {"&#x92;", "\xE2\x80\x99"},
        {"&#x81;", "\xC2\x81"},
        // No digits: no reference.
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#xg", "&#xg"},
        // Names with ";", and those that need it.
        {"a&nbsp;b", "a\xC2\xA0" "b"},
        {"&eacute;t&eacute;", "\xC3\xA9t\xC3\xA9"},
        {"&sol;&colon;&quest;&equals;&num;", "/:?=#"},
        {"&apos", "&apos"},
        {"&sol", "&sol"},
        // A legacy name without ";" is decoded, unless "=" or a letter or
        // digit follows it (query strings keep "&copy=2" and "&ampx").
        {"a&amp b", "a& b"},
        {"&lt", "<"},
        {"&copy.", "\xC2\xA9."},
        {"?a=1&copy=2", "?a=1&copy=2"},
        {"?a=1&amp=2", "?a=1&amp=2"},
        {"&ampx", "&ampx"},
        {"&amp1", "&amp1"},
        {"&notit;", "&notit;"},
        // Names not known, lone "&", and a name longer than any.
        {"a & b", "a & b"},
        {"&", "&"},
        {"&&amp;", "&&"},
        {"&unknown;", "&unknown;"},
        {"&averyveryverylongname;", "&averyveryverylongname;"},
        {"", ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decodeAttributeValue(c.value), c.decoded) << c.value;
}

TEST(CharacterReferences, OriginMapsEachDecodedByteToWhereItCameFrom)
{
    std::vector<std::size_t> origin;
    const std::string decoded = decodeAttributeValue("a&amp;&#233;b", origin);
    ASSERT_EQ(decoded, "a&\xC3\xA9" "b");
    // "a" at 0, "&" from "&amp;" at 1, both bytes of U+00E9 from "&#233;" at 6, "b" at 12, and the end.
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 1, 6, 6, 12, 13}));
}

TEST(CharacterReferences, EncodedValueDecodesBackAndHoldsNoMarkup)
{
    struct Case {
        std::string_view text;
        char quote;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"q.html?page=2&sort=asc", '"', "q.html?page=2&amp;sort=asc"},
        {"say \"it's\"", '"', "say &quot;it's&quot;"},
        {"say \"it's\"", '\'', "say \"it&#39;s\""},
        {"a<b>c", '"', "a&lt;b&gt;c"},
        {"&amp;", '"', "&amp;amp;"},
        {"plain/path.png", '"', "plain/path.png"},
        {"\xC3\xA9", '"', "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const std::string encoded = encodeAttributeValue(c.text, c.quote);
        EXPECT_EQ(encoded, c.encoded) << c.text;
        EXPECT_EQ(decodeAttributeValue(encoded), c.text) << c.text;
    }
}
