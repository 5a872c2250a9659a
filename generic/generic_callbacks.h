// The 100 generic read-back callbacks (one-entry tables) handed to managed code at start-up.
#pragma once

void*** get_all_pygn_generic_callbacks() noexcept;
