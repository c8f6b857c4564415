#pragma once

#include "system_env.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace nr::testing {

// Sets an environment variable, or unsets it for nullptr, and puts back what it was when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        SetVariable(name_, value);
    }
    ~ScopedEnv() { SetVariable(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace nr::testing
