// The headers pck serve sends so that the browser keeps the archives' contents inert: every
// answer forbids sniffing, framing and referrers (the token is in the address); the page may
// load only what pck itself serves; an entry's data may run nothing, even when opened alone.
#pragma once

#include <string>

#include "platform/httpserver.h"

// On every answer.
void securityheaders(pckx::thttpanswer& answer);
// On the page's own files: scripts, styles, images and media from this server only, no inline
// script, nothing fetched from elsewhere.
void pageheaders(pckx::thttpanswer& answer);
// On an entry's data: a sandbox without scripts, and how to save it (attachment) or show it.
void entryheaders(pckx::thttpanswer& answer, const std::string& name, bool attachment);
