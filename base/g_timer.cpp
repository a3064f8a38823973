#include "basis.h"
