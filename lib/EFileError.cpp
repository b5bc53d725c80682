/*
 * Hands the message unchanged to runtime_error and keeps the print choice separately.
 */
#include "EFileError.h"

EFileError::EFileError(const std::string& aMessage, Printed aPrinted)
    : std::runtime_error(aMessage), mPrinted(aPrinted) {}
