#include "lindora/db/members.h"
