// The port field: what its text reads as, what it refuses, and when it reports a change.
#include "forms/u_PortEdit.h"

#include <QFocusEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

class PortEdit : public ::testing::Test
{
protected:
    PortEdit()
    {
        QObject::connect(&Field, &TPortEdit::PortChanged,
                         [this] { Reports.push_back(Field.text().toStdString()); });
    }

    /// Replaces the text by typing, as a user does.
    void Type(const QString &text)
    {
        Field.selectAll();
        QTest::keyClick(&Field, Qt::Key_Delete);
        QTest::keyClicks(&Field, text);
    }

    TPortEdit Field;
    std::vector<std::string> Reports;
};

TEST_F(PortEdit, TheTypedTextAndWhatItCorrectsTo)
{
    struct TCase {
        const char *Typed;
        int Read;          ///< while the field has the focus
        const char *Shown; ///< once corrected
    };
    const TCase cases[] = {
        {"", 1, "1"},
        {"-", 1, "1"},
        {"+", 1, "1"},
        {"0", 0, "1"},
        {"-5", -5, "1"},
        {"40000", 40000, "32767"},
        {"0080", 80, "80"},
        {"32767", 32767, "32767"},
        {"999999999", 999999999, "32767"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed);
        Type(c.Typed);
        EXPECT_EQ(Field.text(), c.Typed);
        EXPECT_EQ(Field.TypedValue(), c.Read);
        Reports.clear();
        Field.Correct();
        EXPECT_EQ(Field.text(), c.Shown);
        EXPECT_EQ(Field.TypedValue(), QString(c.Shown).toInt());
        // A correction that changes the text is a change like any other.
        EXPECT_EQ(Reports.size(), Field.text() == c.Typed ? 0u : 1u);
    }
}

TEST_F(PortEdit, RefusesWhatIsNoIntegerAndReportsEachChangeOnce)
{
    Type("8a0 1x");
    EXPECT_EQ(Field.text(), "801");
    EXPECT_EQ(Reports, (std::vector<std::string>{"", "8", "80", "801"}));

    Type("1234567890");
    EXPECT_EQ(Field.text(), "123456789") << "at most nine digits";

    Reports.clear();
    Field.setValue(500);
    Field.stepBy(1);
    Field.setValue(501); // no change of the text
    EXPECT_EQ(Reports, (std::vector<std::string>{"500", "501"}));
}

} // namespace
