// The texts the user grid sizes a column from.
#include "console/sizing_texts.h"

#include <QtTest>

#include "console/cp932_text.h"

class SizingTextsTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row gives the cells added and the texts expected back. With "one letter", 1000K, 25K
    // and 999K share K and the longest has 4 digits, so one text "8888K" results. With "by
    // letter", 12G gives "88G" and 123456M outranks 1M, giving "888888M".
    void upperBounds_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("one letter") << QStringList{"1000K", "25K", "999K"} << QStringList{"8888K"};
        QTest::newRow("by letter") << QStringList{"12G", "123456M", "1M"}
                                   << QStringList{"88G", "888888M"};
        QTest::newRow("19 digits") << QStringList{"9223372036854775807M"}
                                   << QStringList{QString(19, '8') + "M"};
        QTest::newRow("row numbers") << QStringList{"10000"} << QStringList{"88888"};
        QTest::newRow("empty left out") << QStringList{"", "5B"} << QStringList{"8B"};
        // Cells that are not digits followed by a letter come back as typed, while "3M" still
        // yields "8M".
        QTest::newRow("not a number") << QStringList{"12x4M", "M", "-5M", "3M"}
                                      << QStringList{"8M", "-5M", "12x4M", "M"};
        QTest::newRow("a wide character last") << QStringList{QString::fromUtf8("12ア")}
                                               << QStringList{QString::fromUtf8("12ア")};
    }
    void upperBounds() {
        QFETCH(QStringList, cells);
        QFETCH(QStringList, texts);
        // '8' is the character each digit position is filled with.
        console::SizingTexts sizing(QChar('8'));
        for (const QString& cell : cells) sizing.Add(console::Cp(cell.toStdString()));
        QStringList got;
        for (const QString& t : sizing.Texts()) got << t;
        QCOMPARE(got, texts);
    }
};

QTEST_MAIN(SizingTextsTest)
#include "sizing_texts_test.moc"
