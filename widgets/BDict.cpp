/*******************************************************************************
 *	BDict.cpp	The dictionary instance that the GUI uses
 *******************************************************************************
 */
#include "BDict.h"

template class BDict<float>;
