// What the tables of handlers that free a view check once the handler ran: the view alone went (or its whole
// form, for the cases that close it), and the form left behind still takes input where the view was.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "platform/ui/timer.h"

// Log holds "freed" from the handler and "form" from the form's own mouse-down handler.
inline void ExpectTheFormGoesOnWithoutItsView(std::unique_ptr<TForm>& Form, const std::vector<std::string>& Log,
                                              bool FreesForm) {
  ASSERT_EQ(Log, std::vector<std::string>{"freed"});
  if (FreesForm) {
    EXPECT_EQ(Form, nullptr);
    return;
  }
  EXPECT_EQ(Form->ControlCount(), 0);
  AdvanceUiClock(1000);
  Headless::Click(Form.get(), 50, 50);
  Application->ProcessMessages();
  EXPECT_EQ(Log, (std::vector<std::string>{"freed", "form"}));
}
