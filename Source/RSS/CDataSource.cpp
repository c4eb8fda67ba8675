/*
 * Defines the item keys declared in the header; each text equals its own name, and CRssDataSource
 * matches the keys it is asked for against them.
 */
#include "CDataSource.h"

const char* const DataSourceItemKeyTitle = "DataSourceItemKeyTitle";
const char* const DataSourceItemKeyDescription = "DataSourceItemKeyDescription";
const char* const DataSourceItemKeyVersion = "DataSourceItemKeyVersion";
const char* const DataSourceItemKeySize = "DataSourceItemKeySize";
const char* const DataSourceItemKeyURL = "DataSourceItemKeyURL";
const char* const DataSourceItemKeyDate = "DataSourceItemKeyDate";
const char* const DataSourceItemKeySha256 = "DataSourceItemKeySha256";
