// The console's own controls: labels of the track bar, the 64-bit spin edit's typing, limits
// and arrows, the ellipsis edit and the folder-or-file chooser.
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <limits>

#include "console/ellipsis_edit.h"
#include "console/ex_track_bar.h"
#include "console/folder_dialog.h"
#include "console/ui_text.h"
#include "console/win_spin_edit.h"
#include "test_dir.h"

using console::LabelsFactorOperation;

// Each private slot is one Qt Test case, and a slot ending in _data supplies the rows that the
// slot of the same name without the suffix fetches with QFETCH.
class ControlsTest : public QObject {
    Q_OBJECT
  private slots:
    void trackBarLabelText_data();
    void trackBarLabelText();
    void trackBarLabelledValues();
    void trackBarIgnoresFactorZeroAndRaisesIntervalToOne();
    void trackBarPaintsInBothStates();
    void spinCheckValue_data();
    void spinCheckValue();
    void spinTypedValueIsLimitedWhenLeft();
    void spinTextThatIsNoNumberReadsAsMinimum();
    void spinReadsWhatItsTextSays_data();
    void spinReadsWhatItsTextSays();
    void digitsValidator_data();
    void digitsValidator();
    void spinKeys_data();
    void spinKeys();
    void spinArrows();
    void ellipsisEdit();
    void folderDialog_data();
    void folderDialog();
    void folderBrowserOrderAndFirstChoiceInView();
};

// With divide set, the label is value divided by factor, rounded half to even: 10/4 = 2.5 gives 2,
// 14/4 = 3.5 gives 4, 2/4 = 0.5 gives 0, 11/4 = 2.75 gives 3 and -10/4 = -2.5 gives -2. Otherwise
// it is value times factor, so 7 × 3 gives 21. The text is appended after the number, so 40 with
// "%" gives "40%".
void ControlsTest::trackBarLabelText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("factor");
    QTest::addColumn<bool>("divide");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("percent") << 40 << 1 << false << "%"
                             << "40%";
    QTest::newRow("times") << 7 << 3 << false << ""
                           << "21";
    QTest::newRow("2.5 to even 2") << 10 << 4 << true << ""
                                   << "2";
    QTest::newRow("3.5 to even 4") << 14 << 4 << true << ""
                                   << "4";
    QTest::newRow("0.5 to even 0") << 2 << 4 << true << ""
                                   << "0";
    QTest::newRow("1.5 to even 2") << 6 << 4 << true << ""
                                   << "2";
    QTest::newRow("2.75 up") << 11 << 4 << true << ""
                             << "3";
    QTest::newRow("negative half") << -10 << 4 << true << ""
                                   << "-2";
}

void ControlsTest::trackBarLabelText() {
    QFETCH(int, value);
    QFETCH(int, factor);
    QFETCH(bool, divide);
    QFETCH(QString, text);
    QFETCH(QString, label);
    console::ExTrackBar t;
    // The range reaches below zero so the negative row's value of -10 lies inside it.
    t.setRange(-100, 100);
    t.setLabelsFactor(factor);
    t.setLabelsFactorOperation(divide ? LabelsFactorOperation::Div : LabelsFactorOperation::Mul);
    t.setLabelsText(text);
    QCOMPARE(t.LabelText(value), label);
}

void ControlsTest::trackBarLabelledValues() {
    console::ExTrackBar t;
    t.setRange(0, 100);
    t.setLabelsInterval(20);
    t.setLabelsText("%");
    // The interval's interior multiples come first and the two ends of the range follow, so 0 and
    // 100 sit after 80 rather than in numeric order.
    QCOMPARE(t.LabelledValues(), (std::vector<int>{20, 40, 60, 80, 0, 100}));
    QStringList labels;
    for (int v : t.LabelledValues()) labels << t.LabelText(v);
    QCOMPARE(labels, (QStringList{"20%", "40%", "60%", "80%", "0%", "100%"}));
    t.setLabelsFirstLast(false);
    QCOMPARE(t.LabelledValues(), (std::vector<int>{20, 40, 60, 80}));
    // Labels run left to right along the channel.
    t.resize(300, 60);
    // The widget gets a width before this, so the label centres are computed against real geometry
    // and can be compared.
    QVERIFY(t.LabelCentre(0) < t.LabelCentre(20));
    QVERIFY(t.LabelCentre(80) < t.LabelCentre(100));
}

// The first four checks pin the defaults: labels on, first and last labelled, labelsLeftTop 30 and
// an interval equal to the page step.
void ControlsTest::trackBarIgnoresFactorZeroAndRaisesIntervalToOne() {
    console::ExTrackBar t;
    QVERIFY(t.labels());
    QVERIFY(t.labelsFirstLast());
    QCOMPARE(t.labelsLeftTop(), 30);
    QCOMPARE(t.labelsInterval(), t.pageStep());
    // A factor of 5 is set first so that ignoring 0 can be told apart from resetting to some
    // default value.
    t.setLabelsFactor(5);
    t.setLabelsFactor(0);
    QCOMPARE(t.labelsFactor(), 5);
    t.setLabelsInterval(0);
    QCOMPARE(t.labelsInterval(), 1);
    t.setLabelsInterval(-3);
    QCOMPARE(t.labelsInterval(), 1);
}

// grab() paints the widget into a pixmap without showing it, so each check runs the paint code
// once, enabled and then disabled.
void ControlsTest::trackBarPaintsInBothStates() {
    console::ExTrackBar t;
    t.setRange(0, 100);
    t.setLabelsInterval(20);
    t.resize(240, 60);
    QVERIFY(!t.grab().isNull());
    t.setEnabled(false);
    QVERIFY(!t.grab().isNull());
    // Without ticks there is nowhere to put labels.
    t.setTickPosition(QSlider::NoTicks);
    // The grab runs a paint with no ticks, and the check that follows expects labels() to have
    // switched off by then.
    t.grab();
    QVERIFY(!t.labels());
}

void ControlsTest::spinCheckValue_data() {
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("checked");
    const qint64 big = std::numeric_limits<qint64>::max();
    // Equal minimum and maximum, whether 0 and 0 or 5 and 5, mean no limits, so even the 64-bit
    // maximum and a negative value pass through unchanged.
    QTest::newRow("no limits") << qint64(0) << qint64(0) << big << big;
    QTest::newRow("no limits, negative") << qint64(5) << qint64(5) << qint64(-9) << qint64(-9);
    // With limits 1 to 10, a value below is raised to 1 and a value above is cut to 10.
    QTest::newRow("below") << qint64(1) << qint64(10) << qint64(0) << qint64(1);
    QTest::newRow("above") << qint64(1) << qint64(10) << qint64(50) << qint64(10);
    QTest::newRow("inside") << qint64(1) << qint64(10) << qint64(7) << qint64(7);
}

void ControlsTest::spinCheckValue() {
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(qint64, value);
    QFETCH(qint64, checked);
    console::WinSpinEdit s;
    s.MinValue = min;
    s.MaxValue = max;
    QCOMPARE(s.CheckValue(value), checked);
}

// The host window must really be active, or moving focus to the other edit would not give the spin
// edit the focus-out that applies the limits.
void ControlsTest::spinTypedValueIsLimitedWhenLeft() {
    QWidget host;
    auto* s = new console::WinSpinEdit(&host);
    auto* other = new QLineEdit(&host);
    host.show();
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QCOMPARE(s->text(), QString("0"));
    s->MinValue = 1;
    s->MaxValue = 10;
    s->setFocus();
    s->clear();
    QTest::keyClicks(s, "50");
    // Each key release applies the limit already.
    QCOMPARE(s->text(), QString("10"));
    // setText sends no key release, so "50" stays in the field until focus moves away, and only
    // then is it limited to 10.
    s->setText("50");
    other->setFocus();
    QCOMPARE(s->Value(), qint64(10));
    // A text that is no number becomes the minimum when the field is left.
    s->setFocus();
    s->setText("-");
    other->setFocus();
    QCOMPARE(s->text(), QString("1"));
}

// The text "abc" reads as MinValue 3, and reading it also rewrites the field to "3".
void ControlsTest::spinTextThatIsNoNumberReadsAsMinimum() {
    console::WinSpinEdit s;
    s.MinValue = 3;
    s.MaxValue = 9;
    s.setText("abc");
    QCOMPARE(s.Value(), qint64(3));
    QCOMPARE(s.text(), QString("3"));
    // The 64-bit minimum lies far below 3, yet SetValue and Value return it unchanged, so neither
    // of them limits the value and its text round-trips without overflow.
    s.SetValue(std::numeric_limits<qint64>::min());
    QCOMPARE(s.Value(), std::numeric_limits<qint64>::min());
}

// Which texts the field reads as a number: white space around, a sign, 64 bits; anything else
// is no number and reads as the minimum.
void ControlsTest::spinReadsWhatItsTextSays_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    // This must stay equal to the MinValue that spinReadsWhatItsTextSays sets.
    const qint64 none = -7;  // the minimum
    QTest::newRow("digits") << "12" << qint64(12);
    QTest::newRow("leading zeros") << "007" << qint64(7);
    QTest::newRow("blanks around") << " \t12 \r\n" << qint64(12);
    QTest::newRow("vertical tab, form feed") << "\v5\f" << qint64(5);
    QTest::newRow("minus") << "-3" << qint64(-3);
    QTest::newRow("plus") << "+4" << qint64(4);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
    // One past the 64-bit maximum counts as no number; it is neither cut to the maximum nor
    // wrapped.
    QTest::newRow("too large") << "9223372036854775808" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("sign only") << "-" << none;
    QTest::newRow("two signs") << "+-1" << none;
    QTest::newRow("blank inside") << "1 2" << none;
    QTest::newRow("blank after the sign") << "- 2" << none;
    QTest::newRow("decimal") << "1.0" << none;
    QTest::newRow("exponent") << "1e3" << none;
    QTest::newRow("group separator") << "1,000" << none;
    // Only ASCII digits count, and only ASCII white space (space, tab, CR, LF, VT, FF) is trimmed,
    // so full-width digits, the ideographic space and the no-break space all make the text no
    // number.
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << none;
    QTest::newRow("ideographic space") << QString::fromUtf8("\u30005") << none;
    QTest::newRow("no-break space") << QString::fromUtf8("5\u00a0") << none;
}

void ControlsTest::spinReadsWhatItsTextSays() {
    QFETCH(QString, text);
    QFETCH(qint64, value);
    console::WinSpinEdit s;
    s.MinValue = -7;
    // Value reads the text as it stands without applying the limits, which is why the "smallest"
    // row expects the 64-bit minimum even though it lies below MinValue.
    s.MaxValue = std::numeric_limits<qint64>::max();
    s.setText(text);
    QCOMPARE(s.Value(), value);
}

// The validator takes plain ASCII digits only. Leading zeros are allowed, an empty text is
// Intermediate so typing can still start, and anything above 99999 is Invalid. That includes
// twenty digits, which overflow 64 bits and are rejected rather than wrapped.
void ControlsTest::digitsValidator_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("empty") << "" << int(QValidator::Intermediate);
    QTest::newRow("digits") << "123" << int(QValidator::Acceptable);
    QTest::newRow("leading zeros") << "000123" << int(QValidator::Acceptable);
    QTest::newRow("the maximum") << "99999" << int(QValidator::Acceptable);
    QTest::newRow("over the maximum") << "100000" << int(QValidator::Invalid);
    QTest::newRow("past 64 bits") << "99999999999999999999" << int(QValidator::Invalid);
    QTest::newRow("sign") << "-1" << int(QValidator::Invalid);
    QTest::newRow("plus") << "+1" << int(QValidator::Invalid);
    QTest::newRow("blank") << "1 " << int(QValidator::Invalid);
    QTest::newRow("letter") << "12a" << int(QValidator::Invalid);
    QTest::newRow("full-width digit") << QString::fromUtf8("１") << int(QValidator::Invalid);
}

void ControlsTest::digitsValidator() {
    QFETCH(QString, text);
    QFETCH(int, state);
    const console::DigitsValidator validator(99999);
    // validate takes the cursor position by reference, so a variable is needed even though only
    // the text matters here.
    int pos = 0;
    QCOMPARE(int(validator.validate(text, pos)), state);
}

// Typing keeps digits, signs and the decimal separator and drops letters, so "1.5" can be typed
// even though it later reads as no number. With EditorEnabled false, no typed key gets in.
void ControlsTest::spinKeys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("editorEnabled");
    QTest::addColumn<QString>("text");
    QTest::newRow("digits and signs") << "-12" << true << "-12";
    QTest::newRow("letters dropped") << "1a2b" << true << "12";
    QTest::newRow("decimal separator kept") << "1.5" << true << "1.5";
    QTest::newRow("editor off") << "12" << false << "";
}

void ControlsTest::spinKeys() {
    QFETCH(QString, keys);
    QFETCH(bool, editorEnabled);
    QFETCH(QString, text);
    console::WinSpinEdit s;
    s.show();
    s.setFocus();
    // clear() removes the initial "0", so the comparison sees only what the keys added.
    s.clear();
    s.EditorEnabled = editorEnabled;
    QTest::keyClicks(&s, keys);
    QCOMPARE(s.text(), text);
    // Enter inserts nothing.
    QTest::keyClick(&s, Qt::Key_Return);
    QCOMPARE(s.text(), text);
}

// With Increment 5, Up takes 3 to 8 and the down button brings it back to 3. Up at the 64-bit
// maximum stays there instead of overflowing. Within limits 0 to 4, 3 + 5 is cut to 4, and a
// read-only field ignores Down.
void ControlsTest::spinArrows() {
    console::WinSpinEdit s;
    s.show();
    s.setFocus();
    s.Increment = 5;
    s.SetValue(3);
    QTest::keyClick(&s, Qt::Key_Up);
    QCOMPARE(s.Value(), qint64(8));
    QTest::mouseClick(s.downButton(), Qt::LeftButton);
    QCOMPARE(s.Value(), qint64(3));
    s.SetValue(std::numeric_limits<qint64>::max());
    s.Up();
    QCOMPARE(s.Value(), std::numeric_limits<qint64>::max());
    s.MinValue = 0;
    s.MaxValue = 4;
    s.SetValue(3);
    s.Up();
    QCOMPARE(s.Value(), qint64(4));
    s.setReadOnly(true);
    s.Down();
    QCOMPARE(s.Value(), qint64(4));
}

void ControlsTest::ellipsisEdit() {
    // The constructor's argument becomes the initial text, and the default size is 150 by 20.
    console::EllipsisEdit e("EdtDir");
    QCOMPARE(e.text(), QString("EdtDir"));
    QCOMPARE(e.size(), QSize(150, 20));
    // The hint becomes the button's tooltip and is also readable as the ellipsisHint property.
    e.setEllipsisHint(QString::fromUtf8("参照"));
    QCOMPARE(e.button()->toolTip(), QString::fromUtf8("参照"));
    QCOMPARE(e.property("ellipsisHint").toString(), QString::fromUtf8("参照"));
    e.show();
    QSignalSpy clicks(&e, &console::EllipsisEdit::ellipsisClicked);
    QTest::mouseClick(e.button(), Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
    // The button sits on the right edge, inside the edit.
    QCOMPARE(e.button()->geometry().right(), e.width() - 2);
    // Disabling the edit disables its button too.
    e.setEnabled(false);
    QVERIFY(!e.button()->isEnabled());
    // One line only.
    e.setEnabled(true);
    e.setFocus();
    QTest::keyClick(&e, Qt::Key_Return);
    QVERIFY(!e.text().contains('\n'));
}

// Each row builds the folders a/b and the file a/f.txt under a fresh test folder. Cancelling
// returns false and leaves FolderPath at the start. A start that does not exist gives no first
// selection, and accepting with nothing chosen keeps FolderPath at that start.
void ControlsTest::folderDialog_data() {
    QTest::addColumn<QString>("start");   // relative to the test folder; "" none
    QTest::addColumn<QString>("choose");  // relative; "" keeps the first selection
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("path");  // FolderPath afterwards, relative
    QTest::newRow("existing folder selected first") << "a/b"
                                                    << "" << true << true << true << "a/b";
    QTest::newRow("file chosen") << "a"
                                 << "a/f.txt" << true << true << true << "a/f.txt";
    QTest::newRow("cancel keeps the path") << "a"
                                           << "a/b" << false << true << false << "a";
    QTest::newRow("missing start, nothing chosen") << "zz"
                                                   << "" << true << true << true << "zz";
}

// The run callback stands in for the modal loop. It gets the browser, records its first selection
// and title, optionally selects a path, and returns Accepted or Rejected. Execute returns true
// only on Accepted and then takes the browser's selection into FolderPath.
void ControlsTest::folderDialog() {
    QFETCH(QString, start);
    QFETCH(QString, choose);
    QFETCH(bool, accept);
    QFETCH(bool, withFiles);
    QFETCH(bool, result);
    QFETCH(QString, path);
    TestDir dir;
    std::filesystem::create_directories(dir.File("a/b"));
    TestDir::Write(dir.File("a/f.txt"), "x");
    const QString base = QString::fromStdString(dir.Path().string()) + "/";
    console::FolderDialog d;
    // The defaults are the Cp932-encoded title and FolderFileFlg on, so files are offered as well
    // as folders.
    QCOMPARE(d.Title, console::Cp932("フォルダの選択"));
    QVERIFY(d.FolderFileFlg);
    d.Title = console::Cp932("フォルダ／ファイルの選択");
    d.FolderFileFlg = withFiles;
    d.FolderPath = (base + start).toStdString();
    QString firstSelection;
    QString title;
    d.run = [&](console::FolderBrowser& b) {
        firstSelection = b.SelectedPath();
        title = b.windowTitle();
        if (!choose.isEmpty()) {
            // A failed selection, or a status line not showing the chosen path, rejects, so the
            // row's expected result or path no longer matches and the test fails.
            if (!b.SelectPath(base + choose)) return int(QDialog::Rejected);
            if (b.statusText() != base + choose) return int(QDialog::Rejected);
        }
        return int(accept ? QDialog::Accepted : QDialog::Rejected);
    };
    QCOMPARE(d.Execute(nullptr), result);
    // The title was set as Cp932 bytes but appears as ordinary text in the window title, so the
    // dialog decodes it.
    QCOMPARE(title, QString::fromUtf8("フォルダ／ファイルの選択"));
    QCOMPARE(QString::fromStdString(d.FolderPath), base + path);
    if (start == "a/b") QCOMPARE(firstSelection, base + "a/b");
    if (start == "zz") QCOMPARE(firstSelection, QString());
}

void ControlsTest::folderBrowserOrderAndFirstChoiceInView() {
    // The 120 folders d1000 to d1119, plus zz and a.txt, give the test folder 122 entries.
    TestDir dir;
    // Many neighbours above the first choice, so that it lies far down once they are read.
    for (int i = 0; i < 120; ++i) {
        std::filesystem::create_directories(dir.File("d" + std::to_string(1000 + i)));
    }
    std::filesystem::create_directories(dir.File("zz/inner"));
    TestDir::Write(dir.File("a.txt"), "x");
    const QString base = QString::fromStdString(dir.Path().string());
    console::FolderBrowser b(QString::fromUtf8("フォルダの選択"), true);
    b.resize(420, 460);
    b.SelectInitial(base + "/zz/inner");
    b.show();
    QTreeView* tree = b.tree();
    // The current index is inner, its parent is zz and the parent of that is the test folder. The
    // rows there are polled for up to 5000 ms until all 122 have been read.
    QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tree->currentIndex().parent().parent()),
                              122, 5000);
    QTest::qWait(200);
    // Folders first, by name; files after them.
    const QModelIndex parent = tree->currentIndex().parent().parent();
    QCOMPARE(tree->model()->index(0, 0, parent).data().toString(), QString("d1000"));
    QCOMPARE(tree->model()->index(120, 0, parent).data().toString(), QString("zz"));
    // "a.txt" sorts before every folder by name, yet it comes last, which shows that files follow
    // folders.
    QCOMPARE(tree->model()->index(121, 0, parent).data().toString(), QString("a.txt"));
    // The first choice stays selected and in view.
    QCOMPARE(b.SelectedPath(), base + "/zz/inner");
    // The selected row's rectangle must lie inside the viewport, so the view has scrolled past the
    // 120 folders above it.
    QVERIFY(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())));
}

// QTEST_MAIN supplies main() with an application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
