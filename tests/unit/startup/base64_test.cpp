// The encoder that turns "name:password" into the stored and sent form of
// Basic credentials; kept here beside the configuration whose Authorize lines
// carry text in that form.
#include "http/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

TEST(Base64, EncodesEveryGroupAndPadsTheLast)
{
    struct Case {
        std::string text;
        std::string encoded;
        int digits;
    };
    const Case cases[] = {
        {"", "", 0},
        {"a", "YQ==", 2},
        {"ab", "YWI=", 3},
        {"abc", "YWJj", 4},
        {"-:-", "LTot", 4},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ==", 26},
        {std::string("\xff\xfe\x00\x3f", 4), "//4APw==", 6},
        {std::string(57, 'x'), repeated("eHh4", 19), 76},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        const int digits = base64Encode(c.text, out);
        EXPECT_EQ(digits, c.digits) << c.text;
        EXPECT_EQ(out, c.encoded) << c.text;
        EXPECT_EQ(out.find('\n'), std::string::npos) << "no line breaks, whatever the length";
        EXPECT_EQ(out.size() % 4, 0u);
    }
}

}  // namespace
