#include <gtest/gtest.h>

#include <cstdlib>

#include "app/texts.h"
#include "support/environment.h"

namespace {

TEST(Texts, LocaleToLanguageTable) {
  struct Case {
    const char* locale;
    uint16_t id;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", 0x0804}, {"zh_CN", 0x0804},
      {"zh-CN", 0x0804},       {"zh_CN.GB2312@x", 0x0804},
      {"zh_TW.UTF-8", 0x0404}, {"zh_SG", 0x1004},
      {"zh_HK.UTF-8", 0x0409}, {"zh", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0409},
      {"de_DE.UTF-8", 0x0409}, {"C", 0x0409},
      {"POSIX", 0x0409},       {"", 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

class TextsEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) UnsetEnv(v);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(TextsEnvironment, FirstSetVariableDecides) {
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  SetEnv("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0804);
  SetEnv("LC_MESSAGES", "en_US.UTF-8");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  SetEnv("LC_ALL", "zh_TW.UTF-8");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0404);
  SetEnv("LANGUAGE", "zh_CN:en");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0804);
  SetEnv("LANGUAGE", "");  // empty is as good as unset
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0404);
}

TEST_F(TextsEnvironment, RuleIsEvaluatedOnEveryCall) {
  SetEnv("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(LoadLangText(3), "文件类型中显示的内容");
  SetEnv("LANG", "en_US.UTF-8");
  EXPECT_EQ(LoadLangText(3), "File type");
}

TEST(Texts, TableByLanguage) {
  for (uint16_t id : {0x0804, 0x0409, 0x0404, 0x1004}) {
    EXPECT_EQ(LoadLangText(6, id), "Korvex Update v2.16") << id;
  }
  EXPECT_EQ(LoadLangText(13, 0x0409), "");
  EXPECT_EQ(LoadLangText(13, 0x0804), "请升级到最新版本");
  EXPECT_EQ(LoadLangText(13, 0x0404), "");  // other Chinese variants read English
  EXPECT_EQ(LoadLangText(3, 0x0409) + kFileFilterPattern, "File type(*.dat)|*.dat||");
  EXPECT_EQ(LoadLangText(16, 0x0804), "1.");
  EXPECT_EQ(LoadLangText(-1, 0x0804), "");
  EXPECT_EQ(LoadLangText(17, 0x0409), "");
  EXPECT_EQ(std::string(kInstructionsResource), LoadLangText(14, 0x0804));
  // The label's English instructions drop the quotes of the table's text.
  EXPECT_NE(LoadLangText(14, 0x0409).find("Click \"USB Update\" button"), std::string::npos);
  EXPECT_NE(std::string(kInstructionsEnglish).find("Click USB Update button"), std::string::npos);
}

}  // namespace
