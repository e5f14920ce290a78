#include "lindora/service/service.h"
