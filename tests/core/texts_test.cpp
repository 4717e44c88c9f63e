#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app/catalogue.h"
#include "app/texts.h"
#include "support/environment.h"
#include "update/inert_text.h"

namespace {

TEST(Texts, LocaleToLanguageTable) {
  struct Case {
    const char* locale;
    uint16_t id;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", 0x0804},
      {"zh_CN", 0x0804},
      {"zh-CN", 0x0804},
      {"zh_CN.GB2312@x", 0x0804},
      {"zh_TW.UTF-8", 0x0404},
      {"zh_SG", 0x1004},
      {"zh_HK.UTF-8", 0x0C04},
      {"zh_MO", 0x1404},
      {"zh-Hant", 0x0404},
      {"zh-Hans", 0x0804},
      {"zh", 0x0409},
      {"en_US.UTF-8", 0x0409},
      {"en_GB", 0x0409},
      {"de_DE.UTF-8", 0x0407},
      {"de-AT", 0x0407},
      {"ru_RU.UTF-8", 0x0419},
      {"es", 0x0C0A},
      {"pt_BR.UTF-8", 0x0416},
      {"pt_PT", 0x0816},
      {"ja_JP.UTF-8", 0x0411},
      {"fr_CA", 0x040C},
      {"ko_KR.UTF-8", 0x0412},
      {"pl_PL", 0x0415},
      {"tr_TR.UTF-8", 0x041F},
      {"DE", 0x0407},
      {"nl_NL.UTF-8", 0x0409},
      {"C", 0x0409},
      {"POSIX", 0x0409},
      {"", 0x0409},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

// Windows' language identifiers to the catalogue's languages: 0x0804 is
// Simplified Chinese, Taiwan's, Hong Kong's and Macao's Traditional, the
// primary language decides for the others, and Singapore's Chinese reads
// English as it always has.
TEST(Texts, WindowsLanguageToCatalogueCode) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0C04, "zh_TW"}, {0x1404, "zh_TW"}, {0x1004, "en"},
      {0x0409, "en"},    {0x0809, "en"},    {0x0419, "ru"},    {0x0C0A, "es"},    {0x080A, "es"},
      {0x0416, "pt_BR"}, {0x0816, "pt_BR"}, {0x0407, "de"},    {0x0C07, "de"},    {0x0411, "ja"},
      {0x040C, "fr"},    {0x0412, "ko"},    {0x0415, "pl"},    {0x041F, "tr"},    {0x0413, "en"},
      {0x0000, "en"},
  };
  for (const auto& [id, code] : cases) EXPECT_EQ(LanguageCodeOfId(id), code) << std::hex << id;
  // A language the catalogue lacks reads English.
  for (const auto& [id, code] : cases) {
    const UiLanguage language = UiLanguageOfId(id);
    const std::string shown = UiLanguageCode(language);
    EXPECT_TRUE(shown == code || shown == "en") << std::hex << id;
  }
  EXPECT_EQ(UiLanguageOfId(0x0804), UiLanguage::ZhCN);
  EXPECT_EQ(UiLanguageOfId(0x1004), UiLanguage::En);
}

// --lang=CODE picks a language of the catalogue whatever the system says;
// a code it does not know is refused, and the system's choice stays.
TEST(Texts, ChosenLanguageWinsOverTheSystems) {
  SetUiLanguageSource([] { return uint16_t{0x0409}; });
  EXPECT_TRUE(SetUiLanguageChoice("zh-CN"));
  EXPECT_EQ(LoadLangText(3), "文件类型中显示的内容");
  EXPECT_TRUE(SetUiLanguageChoice("en"));
  EXPECT_EQ(LoadLangText(3), "File type");
  SetUiLanguageSource([] { return uint16_t{0x0804}; });
  EXPECT_EQ(LoadLangText(3), "File type");
  for (const char* unknown : {"xx", "", "zh", "zh_SG", "klingon", "x-de"}) {
    EXPECT_FALSE(SetUiLanguageChoice(unknown)) << unknown;
  }
  EXPECT_EQ(LoadLangText(3), "File type");  // the earlier choice stays
  ClearUiLanguageChoice();
  EXPECT_EQ(LoadLangText(3), "文件类型中显示的内容");
  SetUiLanguageSource(nullptr);
}

// Linux takes the language from the locale variables; Windows asks the
// system, which a test cannot set.
#ifndef _WIN32
class TextsEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) UnsetEnv(v);
    SetUiCanShowNonAscii(true);
  }
  void TearDown() override { SetUp(); }
};

// gettext's order: the locale is the first set, non-empty of LC_ALL,
// LC_MESSAGES, LANG; LANGUAGE's list wins over it unless that locale is C,
// and its first entry in a language we have texts for is taken. The
// dialog draws Chinese with its fonts; the CLI writes it only where the
// locale's codeset is UTF-8.
TEST_F(TextsEnvironment, GettextOrderAndWhatTheOutputCanShow) {
  constexpr uint16_t zh = 0x0804, en = 0x0409, tw = 0x0404, de = 0x0407;
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* codeset;  // what the CLI's locale says
    uint16_t dialog;
    uint16_t cli;
  };
  const Case cases[] = {
      {"zh_CN:en", "C", nullptr, nullptr, "ANSI_X3.4-1968", en, en},
      {"zh_CN", "POSIX", nullptr, "zh_CN.UTF-8", "ANSI_X3.4-1968", en, en},
      {"zh_CN", nullptr, nullptr, nullptr, "ANSI_X3.4-1968", en, en},  // no locale: C
      {"zh_CN", nullptr, nullptr, "en_US.UTF-8", "UTF-8", zh, zh},
      {"zh_CN", "C.UTF-8", nullptr, nullptr, "UTF-8", zh, zh},  // not C for gettext
      {nullptr, "zh_CN.UTF-8", nullptr, "en_US.UTF-8", "UTF-8", zh, zh},
      {nullptr, nullptr, "zh_CN.UTF-8", "en_US.UTF-8", "utf8", zh, zh},
      {nullptr, "C", nullptr, "zh_CN.UTF-8", "ANSI_X3.4-1968", en, en},
      {nullptr, nullptr, nullptr, "zh_CN.GB2312", "GB2312", zh, en},
      {nullptr, nullptr, nullptr, "zh_CN.GBK", "GBK", zh, en},
      {nullptr, nullptr, nullptr, "zh_CN.GB18030", "GB18030", zh, en},
      {"", "", "", "zh_CN.UTF-8", "UTF-8", zh, zh},  // empty is as good as unset
      {"", "zh_TW.UTF-8", nullptr, nullptr, "UTF-8", tw, tw},
      {"nl:zh_CN:en", nullptr, nullptr, "en_US.UTF-8", "UTF-8", zh, zh},  // no Dutch texts
      {"fr:zh_CN:en", nullptr, nullptr, "en_US.UTF-8", "UTF-8", 0x040C, 0x040C},
      {nullptr, nullptr, nullptr, "fr_FR.ISO-8859-15", "ISO-8859-15", 0x040C, en},
      {nullptr, "es_MX.UTF-8", nullptr, nullptr, "UTF-8", 0x0C0A, 0x0C0A},
      {"pt_BR", nullptr, nullptr, "en_US.UTF-8", "UTF-8", 0x0416, 0x0416},
      {"zh_TW:zh_CN", nullptr, nullptr, "zh_TW.UTF-8", "UTF-8", tw, tw},
      {"ko_KR:en", nullptr, nullptr, "en_US.UTF-8", "UTF-8", 0x0412, 0x0412},
      {"en:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", "UTF-8", en, en},
      {"de", nullptr, nullptr, "zh_CN.UTF-8", "UTF-8", de, de},
      {"nl:de", nullptr, nullptr, "zh_CN.UTF-8", "UTF-8", de, de},  // no Dutch texts
      {"nl", nullptr, nullptr, "zh_CN.UTF-8", "UTF-8", en, en},     // untranslated, as gettext
      {"ja_JP:en", nullptr, nullptr, "en_US.UTF-8", "UTF-8", 0x0411, 0x0411},
      {nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "UTF-8", 0x0419, 0x0419},
      {nullptr, nullptr, nullptr, "ru_RU.KOI8-R", "KOI8-R", 0x0419, en},
      {nullptr, nullptr, nullptr, "de_DE.ISO-8859-1", "ISO-8859-1", de, en},
      {nullptr, nullptr, nullptr, "de_AT.UTF-8", "UTF-8", de, de},
      {":zh_CN", nullptr, nullptr, "en_GB.UTF-8", "UTF-8", zh, zh},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::pair<const char*, const char*> values[] = {{"LANGUAGE", c.language},
                                                          {"LC_ALL", c.lcAll},
                                                          {"LC_MESSAGES", c.lcMessages},
                                                          {"LANG", c.lang}};
    std::string trace;
    for (const auto& [name, value] : values) {
      if (value == nullptr) continue;
      SetEnv(name, value);
      trace += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(trace + "codeset " + c.codeset);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.dialog);
    SetUiCanShowNonAscii(IsUtf8Codeset(c.codeset));
    EXPECT_EQ(GetUserDefaultUILanguage(), c.cli);
    EXPECT_EQ(IsChineseUi(), c.cli == zh);
  }
}
#endif  // the locale variables

TEST(Texts, Codesets) {
  struct Case {
    const char* locale;
    const char* codeset;
    bool utf8;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "UTF-8", true},
      {"en_US.utf8", "utf8", true},
      {"de_DE.utf-8@euro", "utf-8", true},
      {"zh_CN.GB2312", "GB2312", false},
      {"zh_CN.gb18030", "gb18030", false},
      {"zh_CN", "", false},
      {"C", "", false},
      {"sr_RS@latin", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodesetOfLocaleName(c.locale), c.codeset) << c.locale;
    EXPECT_EQ(IsUtf8Codeset(CodesetOfLocaleName(c.locale)), c.utf8) << c.locale;
  }
  EXPECT_FALSE(IsUtf8Codeset("ANSI_X3.4-1968"));
  EXPECT_FALSE(IsUtf8Codeset("UTF-16"));
  EXPECT_TRUE(IsUtf8Codeset("UTF8"));
}

#ifndef _WIN32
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
#endif  // the locale variables

TEST(Texts, TableByLanguage) {
  for (uint16_t id : {0x0804, 0x0409, 0x0404, 0x1004}) {
    EXPECT_EQ(LoadLangText(6, id), "Korvex Update v2.16") << id;
  }
  EXPECT_EQ(LoadLangText(13, 0x0409), "");
  EXPECT_EQ(LoadLangText(13, 0x0804), "请升级到最新版本");
  EXPECT_EQ(LoadLangText(13, 0x0404), "請更新到最新版本");
  EXPECT_EQ(LoadLangText(13, 0x1004), "");  // Singapore reads English
  EXPECT_EQ(LoadLangText(3, 0x0409) + kFileFilterPattern, "File type(*.dat)|*.dat||");
  EXPECT_EQ(LoadLangText(16, 0x0804), "1.");
  EXPECT_EQ(LoadLangText(-1, 0x0804), "");
  EXPECT_EQ(LoadLangText(17, 0x0409), "");
  EXPECT_EQ(std::string(kInstructionsResource), LoadLangText(14, 0x0804));
  // The label's English instructions drop the quotes of the table's text.
  EXPECT_NE(LoadLangText(14, 0x0409).find("Click \"USB Update\" button"), std::string::npos);
  EXPECT_NE(std::string(kInstructionsEnglish).find("Click USB Update button"), std::string::npos);
}

// The dialog's texts come from the catalogue now; these are the bytes
// callers and records rely on, in both languages, whatever the .po files say.
TEST(Texts, DialogTextsAreTheProgramsOwn) {
  const char* const chinese[kTextCount] = {
      "搜索",
      "更新",
      "正在更新固件,是否立即停止？",
      "文件类型中显示的内容",
      "升级成功。",
      "升级新固件",
      "Korvex Update v2.16",
      "固件更新失败",
      "正在搜索蓝牙设备",
      "警告",
      "打开蓝牙设备错误",
      "固件更新失败,请将手柄工作在 BOOT 模式",
      "升级",
      "请升级到最新版本",
      "1.  手柄关机状态下按住 LB + RB 并接入USB线，顶部电源灯\r\n   闪烁（USB端口旁）。 "
      "\r\n\r\n2. 点击 USB 升级按钮，选择固件文件(.dat)升级。",
      "当前版本为:",
      "1."};
  const char* const english[kTextCount] = {
      "Search",
      "Update",
      "The new firmware is updating,and it is turned off",
      "File type",
      "Updated successful!",
      "New firmware",
      "Korvex Update v2.16",
      "Firmware update failure",
      "Searching for Bluetooth devices",
      "warning",
      "Open bluetooth error",
      "Firmware update failure, please handle work in BOOT mode",
      "Update",
      "",
      "1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to "
      "the PC via a USB cable. The\r\n   power light will blink.\r\n\r\n2. Click \"USB Update\" "
      "button and select firmware file(.dat).",
      "current version is:",
      "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update "
      "firmware again"};
  for (int i = 0; i < kTextCount; ++i) {
    EXPECT_EQ(LoadLangText(i, 0x0804), chinese[i]) << i;
    EXPECT_EQ(LoadLangText(i, 0x0409), english[i]) << i;
  }
  EXPECT_STREQ(kSuccessLabelChinese, "更新成功！");
  EXPECT_STREQ(kInstructionsEnglish,
               "1. While the controller is off, press and hold LB + RB and\r\n   connect the "
               "controller to the PC via a USB cable. The\r\n   power light will blink.\r\n\r\n2. "
               "Click USB Update button and select firmware file(.dat).");
  EXPECT_STREQ(kInstructionsResource, chinese[14]);
}

}  // namespace

// Text from outside the program (process and file names, serials, record
// fields) reaches a terminal or window only with its controls made inert;
// readable text, Chinese included, stays as it is.
TEST(Texts, OutsideTextIsShownInert) {
  const std::pair<std::string, std::string> cases[] = {
      {"steam", "steam"},
      {"\x1b]2;owned\x07", "\\x1B]2;owned\\x07"},
      {"\x1b[8mhidden", "\\x1B[8mhidden"},
      {"line\nfeed\ttab\rcr", "line\\x0Afeed\\x09tab\\x0Dcr"},
      {"del\x7f", "del\\x7F"},
      {"c1\xc2\x9b"
       "31m",
       "c1\\xC2\\x9B31m"},
      {"bad\xff\xfe utf8\xe5\xae", "bad\\xFF\\xFE utf8\\xE5\\xAE"},
      {"\xe5\xae\x8c\xe6\x88\x90.dat", "\xe5\xae\x8c\xe6\x88\x90.dat"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"right\xe2\x80\xaeto-left", "right\\xE2\\x80\\xAEto-left"},
      {"C:\\a b\\x.dat", "C:\\a b\\x.dat"},
      {"", ""},
  };
  for (const auto& [outside, shown] : cases) EXPECT_EQ(InertText(outside), shown) << outside;
}

// A name put into a window's message is isolated from the words around it,
// and nothing inside it can end the isolate early or override it.
TEST(Texts, NameInAWindowsMessageIsIsolated) {
  const std::pair<std::string, std::string> cases[] = {
      {"/x.dat", "\u2068/x.dat\u2069"},
      {"/\u05e7\u05d5\u05d1\u05e5 2.dat", "\u2068/\u05e7\u05d5\u05d1\u05e5 2.dat\u2069"},
      {"/\u202egnp.dat", "\u2068/\\xE2\\x80\\xAEgnp.dat\u2069"},
      {"/a\u2069: done", "\u2068/a\\xE2\\x81\\xA9: done\u2069"},
      {"", "\u2068\u2069"},
  };
  for (const auto& [outside, shown] : cases) EXPECT_EQ(IsolatedText(outside), shown) << outside;
}
