#pragma once
#include <getopt.h>

#include <stdexcept>
#include <string>

// An option that an algorithm's group does not take, with the option as the
// user wrote it. Typed, so that the driver can tell the user that the option
// is one of the driver's, written after "--algo", without this layer
// knowing the driver's options.
class UnknownOption : public std::invalid_argument {
public:
    UnknownOption(const std::string& message, std::string option)
        : std::invalid_argument(message), option_(std::move(option)) {}
    // "--bogus", "-x": as written, without a value given with "=".
    const std::string& option() const { return option_; }

private:
    std::string option_;
};

// The refusal of the option for which getopt_long just gave answer (its
// '?', or an option the algorithm has no use for) while scanning argc, argv
// with short_options and long_options, for the algorithm name: "NAME:
// unknown option --bogus", a short option by its letter ("-x"), an option
// that needs a value and was given none "NAME: unknown option --ploidy
// without a value", a flag given a value "NAME: unknown option --flag=1".
UnknownOption unknown_option(const std::string& name, int answer, int argc, char** argv, const char* short_options,
                             const option* long_options);
