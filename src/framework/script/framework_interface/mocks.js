  // --- mocks -------------------------------------------------------------------------
  // Lets page tests answer calls themselves instead of native code.
  const mocks = {
    mockIPC(handler) {
      mockHandler = handler;
    },
    mockWindows(current) {
      mockLabel = current;
    },
    clearMocks() {
      mockHandler = null;
      mockLabel = null;
    },
  };
