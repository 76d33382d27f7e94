/* SPDX-License-Identifier: MIT */
/* The INT 21h functions the run calls (AH), with the values they take and
   give that the run tests, for the start-up's assembly and the C++ layer
   alike (int21.hpp names them for C++). */
#pragma once

#define DOS_INPUT_WITHOUT_ECHO 0x08
#define DOS_DISK_RESET 0x0D
#define DOS_WRITE_STRING 0x09
#define DOS_INPUT_STATUS 0x0B
#define DOS_SET_VECTOR 0x25
#define DOS_GET_VERSION 0x30
#define DOS_OPEN 0x3D
#define DOS_CLOSE 0x3E
#define DOS_READ 0x3F
#define DOS_WRITE 0x40
#define DOS_SEEK 0x42
#define DOS_IOCTL 0x44
#define DOS_DUPLICATE 0x45
#define DOS_FORCE_DUPLICATE 0x46
#define DOS_TERMINATE 0x4C
#define DOS_COMMIT 0x68

/* The interrupt vectors the run sets (AL of DOS_SET_VECTOR). */
#define DOS_BREAK_VECTOR 0x23
#define DOS_CRITICAL_ERROR_VECTOR 0x24

/* IOCTL's subfunction (AL) for a handle's device information, and its bits
   (DX). */
#define DOS_DEVICE_INFORMATION 0x00
#define DOS_IS_DEVICE 0x80
#define DOS_IS_CONSOLE_INPUT 0x01
