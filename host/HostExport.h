#pragma once

// The host's classes are shared between the host process and every plug-in it
// loads, so their type information and inline members keep default visibility
// even when a plug-in is built with hidden visibility.
#define KVX_HOST_API __attribute__((visibility("default")))
