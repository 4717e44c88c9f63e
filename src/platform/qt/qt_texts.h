// Qt's own texts (the file chooser's buttons, the boxes' Yes and No) in
// the user's language, from Qt's translations, for every language of the
// catalogue but English.
#pragma once

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/catalogue.h"

inline void LoadQtTexts(QTranslator& texts) {
  const UiLanguage language = CurrentUiLanguage();
  if (language == UiLanguage::En) return;
  const QLocale locale(QString::fromLatin1(UiLanguageCode(language)));
  QLocale::setDefault(locale);
  if (texts.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&texts);
  }
}
