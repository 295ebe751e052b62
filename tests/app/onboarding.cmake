# SPDX-License-Identifier: GPL-3.0-or-later
set(calvora_onboarding_harness app/onboardingharness.h app/onboardingharness.cpp)
set(calvora_onboarding_libs calvora_onboarding ${calvora_service_libs})
calvora_add_test(tst_onboardingstartup SOURCES app/tst_onboardingstartup.cpp
    ${calvora_onboarding_harness} LIBS ${calvora_onboarding_libs} LABELS unit UI TIMEOUT 180)
calvora_add_test(tst_onboarding SOURCES app/tst_onboarding.cpp ${calvora_onboarding_harness}
    LIBS ${calvora_onboarding_libs} LABELS ui UI TIMEOUT 180)
calvora_add_test(tst_onboardingflow SOURCES app/tst_onboardingflow.cpp
    ${calvora_onboarding_harness} LIBS ${calvora_onboarding_libs} LABELS e2e UI TIMEOUT 300)
