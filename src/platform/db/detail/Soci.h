// SOCI's headers as this layer uses them. Debian builds SOCI with its Boost integration switched
// on in soci-config.h, which would make every user of the headers need Boost's; the integration
// is header-only and unused here, so it is switched off before the headers are read.
#pragma once

#include <soci/soci-config.h>
#undef SOCI_HAVE_BOOST
#undef SOCI_HAVE_BOOST_DATE_TIME
#include <soci/soci.h>
