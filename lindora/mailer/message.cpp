#include "lindora/mailer/message.h"
