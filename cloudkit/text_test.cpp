#include "text.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace cloudkit;

TEST(Safe, KeepsUnicodeAlphanumericsAndUnderscore) {
    EXPECT_EQ(safe("a-b c"), "a_b_c");
    EXPECT_EQ(safe("Ä1_x"), "Ä1_x");
    EXPECT_EQ(safe(""), "");
    EXPECT_EQ(safe("user.example"), "user_example");
    EXPECT_EQ(safe("user,example"), "user_example");
    // Letters, marks and digits of other scripts stay; symbols and spaces go.
    EXPECT_EQ(safe("東京٣ब्"), "東京٣ब्");
    EXPECT_EQ(safe("€ ☃\u00a0"), "____");
    // One "_" per scalar, however many bytes it took.
    EXPECT_EQ(safe("😀"), "_");
    EXPECT_EQ(safe("a\xff" "b"), "a_b");
}

TEST(Safe, NamesRecordsKeyFirst) {
    EXPECT_EQ(recordName("k/2", "u1"), "cb_backup_k_2__u1");
    EXPECT_EQ(recordName("a__b", "u"), "cb_backup_a__b__u");
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(validUtf8("ok\xc3\xa4"), "ok\xc3\xa4");
    EXPECT_EQ(validUtf8("\xc3"), "\xef\xbf\xbd");
    EXPECT_EQ(validUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
    EXPECT_EQ(validUtf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong "/"
    EXPECT_EQ(decodeUtf8("\xf0\x9f\x98\x80").size(), 1u);
}

TEST(Sha256, MatchesKnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(ContainerStem, NeverLeavesTheFolder) {
    const std::string nul("a\0b", 3);
    for (const std::string& id : {std::string(".."), std::string("."), std::string("a/../../b"), std::string("/etc/passwd"),
                                  nul, std::string(300, 'x'), std::string(300, '/'), std::string("")}) {
        const std::string stem = containerStem(id);
        EXPECT_FALSE(stem.empty());
        EXPECT_LE(stem.size(), 160u + 1 + 64) << id;
        EXPECT_EQ(stem.find('/'), std::string::npos) << id;
        EXPECT_EQ(stem.find('\0'), std::string::npos) << id;
        EXPECT_EQ(stem.find('.'), std::string::npos) << id;
    }
    EXPECT_EQ(containerStem("iCloud.com.example-app_1"), "iCloud%2Ecom%2Eexample-app_1");
}

TEST(ContainerStem, DistinctIdentifiersGetDistinctStems) {
    std::vector<std::string> ids = {"", "%", "%25", "a", "A", "a.b", "a%2Eb", "a/b", "a%2Fb", "..", ".", "~", "%7E"};
    // Long identifiers that differ only at the end, or share a long prefix
    // with a short one.
    const std::string longPrefix(300, 'q');
    ids.push_back(longPrefix);
    ids.push_back(longPrefix + "r");
    ids.push_back(longPrefix.substr(0, 80) + "~");
    ids.push_back(std::string(300, '.'));
    ids.push_back(std::string(299, '.'));
    std::set<std::string> stems;
    for (const auto& id : ids) stems.insert(containerStem(id));
    EXPECT_EQ(stems.size(), ids.size());
}

TEST(Printable, EscapesWhatCouldBreakOrForgeALine) {
    EXPECT_EQ(printable("plain caf\xc3\xa9 \xe6\x9d\xb1"), "plain caf\xc3\xa9 \xe6\x9d\xb1");
    EXPECT_EQ(printable("a\nb\rc\td"), "a\\nb\\rc\\td");
    EXPECT_EQ(printable(std::string("\0\x1b\x7f", 3)), "\\u0000\\u001b\\u007f");
    EXPECT_EQ(printable("\xc2\x85\xc2\x9b\xe2\x80\xa8\xe2\x80\xa9"), "\\u0085\\u009b\\u2028\\u2029");  // C1, separators
    EXPECT_EQ(printable("back\\n"), "back\\\\n");  // unlike a newline
    EXPECT_EQ(printable("\xff\xc3(\xe2\x80"), "\\xff\\xc3(\\xe2\\x80");
    EXPECT_EQ(printable("\xef\xbf\xbd"), "\xef\xbf\xbd");  // a real U+FFFD stays
}

TEST(Passwords, SecretsOfAUri) {
    EXPECT_EQ(uriSecrets("postgresql://user:pa%40ss@host/db"), (std::vector<std::string>{"pa%40ss", "pa@ss"}));
    EXPECT_EQ(uriSecrets("postgres://u@h/db?sslmode=require&password=a%26b&pass%77ord=two"),
              (std::vector<std::string>{"a%26b", "a&b", "two"}));
    EXPECT_EQ(uriSecrets("postgresql://u:one@h/d?password=x=y"), (std::vector<std::string>{"one", "x=y"}));
    // No user info before the first "/", no password in it, or no URI.
    EXPECT_TRUE(uriSecrets("postgresql://host/db@x:y").empty());
    EXPECT_TRUE(uriSecrets("postgresql://user@host/db").empty());
    EXPECT_TRUE(uriSecrets("iCloud.com.example password=x").empty());
}

TEST(Passwords, MaskedInMessages) {
    const auto secrets = uriSecrets("postgresql://u:s3cr%zzet@h/d");
    EXPECT_EQ(maskPasswords("invalid percent-encoded token: \"s3cr%zzet\"", secrets), "invalid percent-encoded token: \"***\"");
    EXPECT_EQ(maskPasswords("bad URI: \"postgresql://u:other@h/d\"", {}), "bad URI: \"postgresql://u:***@h/d\"");
    EXPECT_EQ(maskPasswords("in \"host=h password=abc user=u\" and ?Password=q&x=1", {}),
              "in \"host=h password=*** user=u\" and ?Password=***&x=1");
    EXPECT_EQ(maskPasswords("at postgres://u@h/d it failed", {}), "at postgres://u@h/d it failed");
    // Short secrets only where they stand alone, so that text is not mangled.
    EXPECT_EQ(maskPasswords("exit \"x\" next", {"x"}), "exit \"***\" next");
    EXPECT_EQ(maskPasswords("a longsecret b", {"longsecret", "long"}), "a *** b");
}
