return { ABI_VERSION = 3, core = {}, number = {} }
