#pragma once

// What the record's tests do on the calls of the system the build is for
// (posix_update_record_test.cpp, win32_update_record_test.cpp).

#include "support/scoped_env.h"
#include "update/update_record.h"

#include <filesystem>
#include <functional>

namespace nr::update {

// A record with every field set.
UpdateRecord SampleRecord();

// Sends the records to folder/nr-fwupdate/updates.jsonl while it lives.
testing::ScopedEnv RecordHome(const std::filesystem::path& folder);

// Runs work(1) to work(count - 1) each in a process of its own and work(0) in this one, and waits
// for them all; how many processes ran. Where the tests cannot make processes that share this
// one's state, only this one: 1.
int RunInProcesses(int count, const std::function<void(int)>& work);

} // namespace nr::update
