/*
 * Defines the defaulted constructor and virtual destructor of the abstract sequence.
 */
#include "datamodel/TvSequence.h"

CTvSequence::CTvSequence() = default;

CTvSequence::~CTvSequence() = default;
