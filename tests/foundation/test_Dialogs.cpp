// The plain message box.
#include "DialogTestSupport.h"
#include "FoundationTestSupport.h"

#include "Dialogs.h"

#include <gtest/gtest.h>

// Each of the MarkedMessages texts must reach ShowMessage's box unchanged and in plain-text
// format, so any markup in it is never rendered.
TEST(Dialogs, TheMessageBoxShowsTheTextAsItStands)
{
    for (const QString& message : MarkedMessages) {
        SCOPED_TRACE(message.toStdString());
        const TShownMessageBox shown = ShownMessageBox([&] { ShowMessage(message); });
        EXPECT_EQ(shown.Text, message);
        EXPECT_EQ(shown.Format, Qt::PlainText);
    }
}
