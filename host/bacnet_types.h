#pragma once

// BACnet numbers that the host's BACnet client takes.
enum BACnetObjectType : unsigned int {
    OBJECT_ANALOG_INPUT = 0,
    OBJECT_ANALOG_OUTPUT = 1,
    OBJECT_ANALOG_VALUE = 2,
    OBJECT_BINARY_INPUT = 3,
    OBJECT_BINARY_OUTPUT = 4,
    OBJECT_BINARY_VALUE = 5,
    OBJECT_DEVICE = 8,
};

enum BACNET_PROPERTY_ID : unsigned int {
    PROP_OBJECT_NAME = 77,
    PROP_PRESENT_VALUE = 85,
};

// No array index: the whole property.
constexpr unsigned int BACNET_ARRAY_ALL = 0xFFFFFFFFu;
