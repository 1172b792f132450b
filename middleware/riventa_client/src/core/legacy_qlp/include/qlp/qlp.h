/* The QLP codec: tagged fields, packets, request writers and the parser. */
#ifndef QLP_H
#define QLP_H

#include "qlp_fields.h"
#include "qlp_packet.h"
#include "qlp_parser.h"
#include "qlp_requests.h"

#endif
