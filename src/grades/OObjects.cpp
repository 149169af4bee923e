/*
 * Puts the offending index into the text of the lists' range error.
 */
#include "grades/OObjects.h"

namespace apit8::grades {

EListError::EListError(long long AIndex)
    : std::out_of_range("List index out of bounds (" + std::to_string(AIndex) + ")") {}

}  // namespace apit8::grades
